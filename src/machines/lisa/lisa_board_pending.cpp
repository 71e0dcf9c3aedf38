// Stand-in for the SCC's serial ports and LocalTalk link on the Lisa: the
// devices that plug into the two ports and the LocalTalk frames of channel
// B come with the serial-port work, which replaces this line when it joins.
#include "machines/lisa/lisa_board.h"

void lisa_board_wire_serial_ports(config_t *) {}
