#pragma once

#include <QString>

// The program's own resources, linked in from quiverel.qrc.
namespace QuiverelResources {

// The first byte of the resource at `path` as it lies in the program image, or nullptr when the
// resource does not exist or is stored compressed (its bytes would then not be the file itself).
// The memory belongs to the program image: never freed, valid for the whole run.
const unsigned char* image(const QString& path);

} // namespace QuiverelResources
