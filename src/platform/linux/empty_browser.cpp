#include "platform/linux/empty_browser.h"
