// Stand-ins for what the 8•24 GC does not draw yet: the queue's text and
// font records and font downloads. Downloads decline, so the guest's own
// QuickDraw draws the text; the queue records are passed over.
// Whoever builds one removes its line here.
#include "core/peripherals/nubus/cards/display_card_824gc.h"

void gc824_text_run(display_card_824gc_priv_t *, uint32_t) {}
void gc824_font_swap(display_card_824gc_priv_t *, uint32_t) {}
uint32_t gc824_font_download(display_card_824gc_priv_t *)
{
    return 0;
}
