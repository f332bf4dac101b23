#include "ui/LocalText.h"

QString fromLocalBytes(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string toLocalBytes(const QString& text)
{
    return text.toLocal8Bit().toStdString();
}
