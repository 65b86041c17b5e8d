/* dravik: barcode reading library. Public C interface. */
#ifndef DRAVIK_H
#define DRAVIK_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
#endif
