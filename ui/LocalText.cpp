#include "ui/LocalText.h"

#include "log/LogText.h"

QString fromLocalBytes(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A character the locale's encoding lacks stays visible as an escape instead of turning into "?".
std::string toLocalBytes(const QString& text)
{
    return localBytes(text).toStdString();
}
