// Stand-ins for the cards' operations until the cards and the boards' built-in
// video exist: empty tables, so the bus seats no card of the catalogue. Whoever
// builds a card fills its table in the card's own module and removes its line
// here.
#include "core/peripherals/nubus/nubus_card.h"

nubus_card_ops_t builtin_se30_video_ops;
nubus_card_ops_t builtin_rbv_video_ops;
