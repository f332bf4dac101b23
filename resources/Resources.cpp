/*
 * Looks up a linked-in Qt resource and hands out its raw bytes only when they are stored
 * uncompressed.
 */
#include "resources/Resources.h"

#include <QResource>

namespace QuiverelResources {

const unsigned char* image(const QString& path)
{
    QResource resource(path);
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression)
        return nullptr;
    return resource.data();
}

} // namespace QuiverelResources
