#pragma once
// The in-memory URL cache, memory blocks and URL history store live with the
// other in-memory ports.

#include "support/fake_ports.h"
