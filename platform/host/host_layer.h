// Included first by every header of the host layer: those headers build only
// where the host layer is linked (the torsk_host target defines
// TORSK_HOST_LAYER for what links it), so that a file of the program core
// that includes one fails to build.
#pragma once

#ifndef TORSK_HOST_LAYER
#error "a header of the host layer: only the host layer, the program's main and their tests include it"
#endif
