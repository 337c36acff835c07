/* The volk loader, compiled once into the graphics layer. */
#include <volk.c>
