/* dravik: barcode reading library. Public C interface. */
#ifndef DRAVIK_H
#define DRAVIK_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* ---- EAN-13 module decoder (ean_*) ---------------------------------------------
 * A host fills the 95 module values of a block (1 bar, 0 space, in between uncertain),
 * calls ean_decode and, on 1, reads cost, margin and the 13 digits (0..9) back. */
typedef struct EanBlock {
  float modules[95];  /* offset 0: module 0 first; all 0.0 after ean_new */
  float cost;         /* offset 380: 1.0 after ean_new */
  float margin;       /* offset 384: 0.0 after ean_new */
  uint8_t digits[13]; /* offset 388: all 0 after ean_new */
  uint8_t padding[3]; /* offset 401: undefined */
} EanBlock;

/* A new block; never null. */
EanBlock* ean_new(void);
/* The block's 95 module values (null for a null block). */
float* ean_input(EanBlock* block);
/* The block's 13 digits (null for a null block). */
uint8_t* ean_output(EanBlock* block);
/* 1 and cost, margin and digits written on a read; 0 and the block unchanged otherwise. */
uint32_t ean_decode(EanBlock* block, float max_cost, float min_margin);
/* Releases a block from ean_new; null is ignored. */
void ean_destroy(EanBlock* block);
/* ---- end of EAN-13 module decoder ----------------------------------------------- */

#ifdef __cplusplus
}
#endif
#endif
