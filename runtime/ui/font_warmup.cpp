#include "ui/font_warmup.h"

#include <fontconfig/fontconfig.h>

namespace velm_ui::launch {

FontWarmup::FontWarmup() : thread_([] { (void)FcInit(); }) {}

FontWarmup::~FontWarmup() {
    join();
}

void FontWarmup::join() {
    if (thread_.joinable())
        thread_.join();
}

}  // namespace velm_ui::launch
