#pragma once
// Numbers of the resources in tervalon.rc, for the code that loads them.

#define TERVALON_ICON_ENABLED 101
#define TERVALON_ICON_DISABLED 102
