#pragma once

// Qt's hashing of texts (a QHash or QSet of QString or QByteArray keys) on a
// processor with 256-bit AES instructions returns with the upper halves of
// the vector registers still in use. Until they are cleared, every SSE
// instruction of the thread (all of this program's floating point) and every
// call from it into the C library's AVX routines (its copies, its powers)
// waits on them: a million-node calculation spent a third of its processor
// time so, and a power took seven times as long. One such hash anywhere
// leaves the thread so until something clears it, and nothing in the program
// or its libraries does.
//
// SettleVectorState clears them. The long-running loops call it where a step
// or a block of their work begins (a thread's start, a block of ordered
// work, a chunk of a map being read, a step of the calculation, a script's
// call, a report of progress), so that a hash met on the way costs at most
// the rest of its block. It does nothing on a processor without AVX and costs
// a cycle on one with it.

inline void SettleVectorState() noexcept
{
#if defined(__x86_64__)
    static const bool hasAvx = __builtin_cpu_supports("avx");
    if (hasAvx) {
        // Clobbers the registers whole: code compiled for AVX may hold
        // values in them, which vzeroupper cuts to their lower halves.
        __asm__ volatile("vzeroupper" ::
                             : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                         "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
}
