// Stand-ins for what the 8•24 GC does not draw yet: the queue's text and
// font records, PixPat caching and selection, and font downloads. The calls decline, so the
// guest's own QuickDraw draws them; the queue records are passed over.
// Whoever builds one removes its line here.
#include "core/peripherals/nubus/cards/display_card_824gc.h"

void gc824_text_run(display_card_824gc_priv_t *, uint32_t) {}
void gc824_font_swap(display_card_824gc_priv_t *, uint32_t) {}
bool gc824_select_pixpat(display_card_824gc_priv_t *, uint32_t)
{
    return true;
}
uint32_t gc824_pixpat(display_card_824gc_priv_t *)
{
    return 0;
}
uint32_t gc824_font_download(display_card_824gc_priv_t *)
{
    return 0;
}
