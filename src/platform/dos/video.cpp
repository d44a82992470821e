#include "platform/video.h"

#include <cstdint>

// BIOS interrupt 10h, function 00h with mode 03h: 80 x 25 colour text,
// which clears the screen and homes the cursor. BP is kept by hand: some
// video BIOSes do not preserve it.
void videoClearScreen() {
    uint16_t ax = 0x0003;
    asm volatile("push %%bp\n\tint $0x10\n\tpop %%bp"
                 : "+a"(ax)
                 :
                 : "bx", "cx", "dx", "si", "di", "memory", "cc");
}
