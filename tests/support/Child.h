#pragma once
// Tests reach a window's controls the way the style sheet does: by their object names (Button1,
// Memo1, …), not through members of the window's class.

#include <QObject>
#include <QString>

// The child of `parent` named `objectName`, of type T. A missing one ends the test run at once
// with its name, rather than as a null pointer somewhere later.
template <class T> T* child(const QObject* parent, const char* objectName)
{
    T* found = parent->findChild<T*>(QString::fromLatin1(objectName));
    if (!found)
        qFatal("no child named %s of the expected type", objectName);
    return found;
}
