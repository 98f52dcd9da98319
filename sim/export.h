// What the simulator exports: the C library calls it takes over (interpose.cpp) and its test
// API (api.cpp). It is built with -fvisibility=hidden, so nothing else leaves the object.
#pragma once

#define TIXORSIM_API __attribute__((visibility("default")))
