// What the provider imports from the host audio library zel32: its seven
// functions, three of the interface broker and four of the audio services.
//
// The host library is closed and outside this project. Its functions are
// declared once, in the public header, where a host library that implements
// them finds the same declarations (it defines ZEL32_BUILDING_HOST first);
// the provider sees them as imports.
#ifndef LAGRANGE_HOST_HOST_INTERFACE_H
#define LAGRANGE_HOST_HOST_INTERFACE_H

#include <lagrange/host_functions.h>

#endif
