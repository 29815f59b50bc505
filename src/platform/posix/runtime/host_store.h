// What the host side reads of HKEY_CLASSES_ROOT in the settings store.
#pragma once

#include <string>

namespace sorvik::host {

// The default text value of HKEY_CLASSES_ROOT\subKey; false when the key or value is missing
// or not text.
bool ReadClassesText(const std::u16string& subKey, std::u16string& text);

}  // namespace sorvik::host
