#include "platform/linux/sound/SoundModule.h"

#include "platform/Diagnostics.h"
#include "platform/linux/OwnedFd.h"
#include "platform/selfcheck/SelfCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>

namespace {

constexpr char ModuleName[] = "quiverel-sound.so";

std::string text(const QString& s)
{
    return s.toStdString();
}

} // namespace

SoundModule::SoundModule(QObject* parent, SelfCheck* selfCheck, QStringList places)
    : QObject(parent)
    , m_selfCheck(selfCheck)
    , m_places(std::move(places))
{
}

QStringList SoundModule::defaultPlaces()
{
    const QString programDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QLatin1String name(ModuleName);
    return {programDir + name,
            QDir::cleanPath(programDir + QStringLiteral(QUIVEREL_MODULE_DIR_FROM_PROGRAM "/") + name)};
}

void SoundModule::play(const unsigned char* image)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "SoundModule::play", "called off the main thread");
    if (m_shutDown)
        return;
    // Stopping needs no module: nothing plays before it is loaded.
    if (!m_output && (!image || m_tried))
        return;
    if (!m_output) {
        m_tried = true;
        m_output = load();
        if (!m_output)
            return;
    }
    m_output->play(image);
}

void SoundModule::shutdown()
{
    m_shutDown = true;
    if (m_output)
        m_output->shutdown();
}

bool SoundModule::loaded() const
{
    return m_output != nullptr;
}

SoundOutput* SoundModule::load()
{
    for (const QString& path : std::as_const(m_places)) {
        // The file is opened once: the check and the loader read the same file, even if its name
        // is pointed elsewhere in between.
        const OwnedFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        if (file.get() < 0) {
            if (errno == ENOENT)
                continue;
            diagnose("the voice prompts are silent: cannot open " + text(path) + ": " + errorText(errno));
            return nullptr;
        }
        const QString opened = QStringLiteral("/proc/self/fd/") + QString::number(file.get());
        switch (SelfCheck::checkFile(opened)) {
        case SelfCheck::Result::Ok:
            break;
        case SelfCheck::Result::Unsealed:
            // A build that seals nothing may load an unsealed module; a sealed program may not.
            if (SelfCheck::programSealed()) {
                refuse(path, "is not sealed");
                return nullptr;
            }
            break;
        case SelfCheck::Result::Mismatch:
            refuse(path, "was altered");
            return nullptr;
        case SelfCheck::Result::Unreadable:
            diagnose("the voice prompts are silent: cannot read " + text(path));
            return nullptr;
        }
        // Never unloaded: Qt Multimedia's back end must outlive every static destructor.
        void* module = ::dlopen(QFile::encodeName(opened).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) {
            const char* why = ::dlerror();
            diagnose("the voice prompts are silent: cannot load " + text(path) + ": " + (why ? why : "unknown error"));
            return nullptr;
        }
        const auto entry = reinterpret_cast<Entry>(::dlsym(module, "quiverel_create_sound_output"));
        if (!entry) {
            diagnose("the voice prompts are silent: " + text(path) + " is no sound module");
            return nullptr;
        }
        return entry(this);
    }
    diagnose("the voice prompts are silent: no sound module at " + text(m_places.join(QStringLiteral(" or "))));
    return nullptr;
}

void SoundModule::refuse(const QString& path, const char* why)
{
    diagnose("self-check failed: the sound module " + text(path) + " " + why + "; closing");
    // Raised from the event loop: the prompt may be asked for in the middle of a change's handling.
    if (m_selfCheck)
        QMetaObject::invokeMethod(m_selfCheck, &SelfCheck::sealBroken, Qt::QueuedConnection);
}

SoundOutput* createSoundOutput(QObject* parent, SelfCheck* selfCheck)
{
    return new SoundModule(parent, selfCheck);
}
