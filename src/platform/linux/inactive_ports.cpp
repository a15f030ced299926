#include "platform/linux/inactive_ports.h"
