// Stand-ins for what the 8•24 GC does not draw yet: the queue
// interpreter, PixPat caching, CopyBits and font
// downloads. Each declines, so the guest's own QuickDraw draws everything;
// whoever builds one removes its line here.
#include "core/peripherals/nubus/cards/display_card_824gc.h"

void gc824_interpret(display_card_824gc_priv_t *, uint32_t, uint32_t) {}
uint32_t gc824_pixpat(display_card_824gc_priv_t *)
{
    return 0;
}
uint32_t gc824_copybits(display_card_824gc_priv_t *)
{
    return 0;
}
uint32_t gc824_font_download(display_card_824gc_priv_t *)
{
    return 0;
}
