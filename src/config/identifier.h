/* The application identifier, which also names the instance lock and the
 * per-user folders. A C header: the launcher needs it before any C++ part of
 * the program is loaded. */
#ifndef KELNIR_CONFIG_IDENTIFIER_H
#define KELNIR_CONFIG_IDENTIFIER_H

#define KELNIR_IDENTIFIER "example.kelnir.ostrel"

#endif
