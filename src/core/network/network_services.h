// The calls the machine layer's builders and checkpoint parts make on the
// networking subsystem beyond the stack's life cycle (appletalk.h): the
// EtherTalk side of the stack and the SONIC Ethernet controller.
#pragma once

#include "core/network/appletalk.h"
#include "core/network/ethertalk.h"
#include "core/network/sonic.h"
