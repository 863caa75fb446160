// The program's icon, drawn here so that it needs no image plug-in (the
// installed SVG of the desktop entry shows the same picture).
#pragma once

#include <QIcon>

namespace larkeen {

QIcon LarkeenIcon();

} // namespace larkeen
