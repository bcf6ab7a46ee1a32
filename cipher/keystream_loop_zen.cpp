// The keystream loop of the block forms, scheduled by hand for AMD's Zen cores.
//
// The working copy here is byte-wide (the byte layout of keystream_loop.h):
// entry, 512 bytes, the permutation twice over (entry[256 + i] == entry[i]);
// holder, 256 bytes at entry + 512 (entry[holder[v]] == v); twice, 256 bytes
// (twice[x] == entry[entry[x]]), in a register of its own.
//
// A step's critical path is the dependency chain out -> twice[out] ->
// entry[stir] -> twice[x] -> out. On Zen a load takes a cycle less when it is
// addressed as a base register plus an index register, with no displacement
// and no scale, and when the base is neither rbp nor r13 (which force a
// displacement of 0), so every read on the dependency chain is of that form:
// twice[out] and twice[x] at twice's register plus the index, and entry[stir]
// at the stir pointer plus twice[out]. The stir pointer is entry's address
// plus stir, so that the addition of twice[out] to stir happens in the address
// and not on the dependency chain; the doubled entry table takes the sum up to
// 510, and clearing bit 8 of the pointer (entry's address is 512-aligned)
// brings it back below 256 off the dependency chain.
//
// The holder table is read only off the dependency chain, for the addresses of
// the stores; it is reached from entry's register with a displacement, which
// leaves a register for the keystream pointer.
//
// Two steps make a round, with one 16-bit store of their two keystream bytes.
// The two steps swap the roles of two pairs of registers (out and the next
// out; the entry at 0 and the entry at step), which carries the entry at 0
// from step to step for free: it is always what the rotation put there.
//
// The order of the stores within a step: the four entry stores (both halves),
// whose addresses are registers, then the dependency chain's middle read; the
// twice entries found through the holders as they stood before the rotation,
// then the holders themselves, then the twice entries of the slots. An entry
// outside the slots keeps its holder; one inside them gets a wrong twice value
// through the holders, which the slots' own twice stores, coming after, set
// right.
//
// A read whose address is known long before out (the holder at 0, and
// everything at step) would otherwise run ahead of the stores of the step
// before, whose addresses come late, and now and then meet one of them,
// which the core undoes at great cost. The first step of a round adds out
// shifted right by 8 (which is 0) to step, so that step and all that it
// addresses wait for out; the second reads the holder at 0 with that zero as
// its index.
//
// A step whose rotated slots (out, drift, 0, step) coincide, or whose
// displaced value is one of them (10 cases in 256), goes to an exact step
// inside this function that plays the rotation on registers by conditional
// moves and then rebuilds the entries it touched; it assumes nothing about
// coincidences and comes back to the round where the fast step would have
// ended.
//
// Measured on a Zen 5 core (AMD EPYC, family 0x1A model 2, 15 CPUs, KVM,
// shared with other builds): core cycles a byte of the block fill from a
// keyed state, from TSC ticks at 1.74 core cycles a tick; A/B figures are
// means of three alternating runs of five repetitions each.
// - The first version of this loop: 19.6, the x86-64 form 21.9 in the same
//   run.
// - Step waiting for out in both steps: 19.57 -> 19.20; in the first step
//   only: 19.10 against 19.24; the second step's holder at 0 waiting as
//   well: 18.92 and 18.95 against 19.07 and 19.04.
// - The coinciding step by moves in memory, each read after the store
//   before it, against the conditional moves: 18.97 against 18.95, but with
//   the steps whose out is at most 8 sent to it as well (exact either way),
//   +3.4 for the moves in memory and +1.1 (about 35 cycles a step sent) for
//   the conditional moves; a mispredicted branch that only comes back costs
//   about 30 (+0.95). Every step through the coinciding step: 23.7.
// Tried and dropped: the slots' twice entries before the holders' stores (no
// change); the four entry stores before their four mirror stores (18.99
// against 18.74); the next step's entry at step read ahead of the stores
// through the holders (19.41 against 18.94); the second step aligned to 32
// bytes, or 16 bytes of no-ops before the round's tail (no change).
//
// Registers: rdi entry (the tables' address), rsi twice, rbx the stir pointer,
// rdx next keystream byte, r8 step, r9 drift (both already advanced for the
// step to come), rax and rcx out and the next out, r10 and r11 the entry at 0
// and the entry at step, r12 displaced, r14 twice[out], r15 atDrift (then
// atDrift + atStep), r13 the dependency chain's middle, rbp scratch. On the
// stack: the registers' record and the last position a round may start at.

#include "cipher/keystream_loop.h"

#if TORSK_CIPHER_X86_64

asm(R"(
    .pushsection .text

    # One fast step: out, the next out (y), the entry at 0 (az) and the
    # register that receives the entry at step (as), each by its 64-, 32- and
    # 8-bit names; slow: where a step with
    # coinciding slots goes; wait: whether step waits for out.
    .macro TORSK_ZEN_STEP o64, o32, o8, y64, y32, y8, az64, az32, az8, as64, as32, as8, slow, wait=1
    movzbl (%rsi,\o64), %r14d
    movzbl (%rdi,\o64), %r12d
    movl \o32, %ebp
    shrl $8, %ebp
    .if \wait
    addl %ebp, %r8d
    .endif
    movzbl (%rdi,%r9), %r15d
    movzbl (%rdi,%r8), \as32
    # The four slots differ, and the displaced value is none of them.
    testl %r8d, %r8d
    jz \slow
    testl %r9d, %r9d
    jz \slow
    testl \o32, \o32
    jz \slow
    cmpl %r9d, %r8d
    je \slow
    cmpl %r9d, \o32
    je \slow
    cmpl %r8d, \o32
    je \slow
    testl %r12d, %r12d
    jz \slow
    cmpl \o32, %r12d
    je \slow
    cmpl %r9d, %r12d
    je \slow
    cmpl %r8d, %r12d
    je \slow
    # Entries, in both halves: drift -> out, 0 -> drift, step -> 0,
    # displaced -> step.
    movb %r15b, (%rdi,\o64)
    movb %r15b, 256(%rdi,\o64)
    movb \az8, (%rdi,%r9)
    movb \az8, 256(%rdi,%r9)
    movb \as8, (%rdi)
    movb \as8, 256(%rdi)
    movb %r12b, (%rdi,%r8)
    movb %r12b, 256(%rdi,%r8)
    # The dependency chain's middle read: entry[stir + twice[out]]; twice[out] is the
    # entry at the displaced value, which the rotation leaves.
    movzbl (%rbx,%r14), %r13d
    addq %r14, %rbx
    andq $-257, %rbx
    # Twice entries through the holders as they stood before the rotation.
    movzbl 512(%rdi,%rbp), %ebp
    movb \as8, (%rsi,%rbp)
    movzbl 512(%rdi,\o64), %ebp
    movb %r15b, (%rsi,%rbp)
    movzbl 512(%rdi,%r9), %ebp
    movb \az8, (%rsi,%rbp)
    movzbl 512(%rdi,%r8), %ebp
    movb %r12b, (%rsi,%rbp)
    # Holders of the four values that moved.
    movb \o8, 512(%rdi,%r15)
    movb %r9b, 512(%rdi,\az64)
    movb $0, 512(%rdi,\as64)
    movb %r8b, 512(%rdi,%r12)
    # Twice entries of the slots themselves.
    movzbl (%rdi,%r15), %ebp
    movb %bpl, (%rsi,\o64)
    movzbl (%rdi,\az64), %ebp
    movb %bpl, (%rsi,%r9)
    movzbl (%rdi,\as64), %ebp
    movb %bpl, (%rsi)
    movb %r14b, (%rsi,%r8)
    # The output: entry[atZero + displaced] ^ twice[atDrift + atStep + middle].
    addl \as32, %r15d
    leal (\az64,%r12), \y32
    movzbl (%rdi,\y64), \y32
    addb %r15b, %r13b
    movzbl (%rsi,%r13), %r13d
    xorl %r13d, \y32
    # The next step: drift takes the entry at step (displaced), step moves on.
    addb %r12b, %r9b
    addb $1, %r8b
    .endm

    # The exact step for any coincidence, with the same registers as the
    # fast step it stands for: r12 holds the displaced value, r15 the entry
    # at drift, as the entry at step, az the entry at 0, all as they were
    # before the rotation. The rotation's four moves (drift -> out,
    # 0 -> drift, step -> 0, displaced -> step) are played on them by
    # conditional moves: a move reads what an earlier move wrote to its
    # source, and a slot keeps what the last move to it wrote. Slots that
    # coincide get the same value, so their stores agree.
    .macro TORSK_ZEN_SLOW o64, o32, o8, y64, y32, y8, az64, az32, az8, as64, as32, as8, back
    # What reaches drift (r14) and 0 (r13).
    movl \az32, %r14d
    testl \o32, \o32
    cmovzl %r15d, %r14d
    movl \as32, %r13d
    cmpl \o32, %r8d
    cmovel %r15d, %r13d
    cmpl %r9d, %r8d
    cmovel %r14d, %r13d
    # The slots' new entries: out in y, drift in r14, 0 in as, step r12.
    movl %r15d, \y32
    cmpl %r9d, \o32
    cmovel %r14d, \y32
    testl \o32, \o32
    cmovzl %r13d, \y32
    cmpl %r8d, \o32
    cmovel %r12d, \y32
    testl %r9d, %r9d
    cmovzl %r13d, %r14d
    cmpl %r8d, %r9d
    cmovel %r12d, %r14d
    movl %r13d, \as32
    testl %r8d, %r8d
    cmovzl %r12d, \as32
    movb \y8, (%rdi,\o64)
    movb \y8, 256(%rdi,\o64)
    movb %r14b, (%rdi,%r9)
    movb %r14b, 256(%rdi,%r9)
    movb \as8, (%rdi)
    movb \as8, 256(%rdi)
    movb %r12b, (%rdi,%r8)
    movb %r12b, 256(%rdi,%r8)
    # stir takes the entry at the displaced value, after the rotation.
    movzbl (%rdi,%r12), %ebp
    addq %rbp, %rbx
    andq $-257, %rbx
    # Twice entries through the holders as they were, as in the fast step.
    movzbl 512(%rdi,\o64), %ebp
    movb \y8, (%rsi,%rbp)
    movzbl 512(%rdi,%r9), %ebp
    movb %r14b, (%rsi,%rbp)
    movzbl 512(%rdi), %ebp
    movb \as8, (%rsi,%rbp)
    movzbl 512(%rdi,%r8), %ebp
    movb %r12b, (%rsi,%rbp)
    movb \o8, 512(%rdi,\y64)
    movb %r9b, 512(%rdi,%r14)
    movb $0, 512(%rdi,\as64)
    movb %r8b, 512(%rdi,%r12)
    movzbl (%rdi,\y64), %ebp
    movb %bpl, (%rsi,\o64)
    movzbl (%rdi,%r14), %ebp
    movb %bpl, (%rsi,%r9)
    movzbl (%rdi,\as64), %ebp
    movb %bpl, (%rsi)
    movzbl (%rdi,%r12), %ebp
    movb %bpl, (%rsi,%r8)
    # The output, from the new entries.
    leal (\y64,\as64), %ebp
    leal (%r14,%r12), \y32
    movzbl (%rdi,\y64), \y32
    movzbl (%rbx), %r13d
    addb %bpl, %r13b
    movzbl (%rsi,%r13), %r13d
    xorl %r13d, \y32
    addb %r12b, %r9b
    addb $1, %r8b
    jmp \back
    .endm

    .p2align 6
    .globl torsk_keystream_loop_zen
    .hidden torsk_keystream_loop_zen
    .type torsk_keystream_loop_zen, @function
torsk_keystream_loop_zen:
    .cfi_startproc
    endbr64
    testq %rcx, %rcx
    jz 8f
    pushq %rbx
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbx, 0
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    pushq %r12
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r12, 0
    pushq %r13
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r13, 0
    pushq %r14
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r14, 0
    pushq %r15
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %r15, 0
    subq $16, %rsp
    .cfi_adjust_cfa_offset 16
    movq %rsi, 0(%rsp)
    leaq -1(%rdx,%rcx), %rax
    movq %rax, 8(%rsp)
    movl 0(%rsi), %r8d
    movl 4(%rsi), %r9d
    movl 8(%rsi), %ebx
    movl 12(%rsi), %eax
    leaq 768(%rdi), %rsi
    leaq (%rdi,%rbx), %rbx
    # The first step's advance of drift and step; the entry at 0.
    movzbl (%rdi,%r8), %ebp
    addb %bpl, %r9b
    addb $1, %r8b
    movzbl (%rdi), %r10d
    cmpq 8(%rsp), %rdx
    jae 4f

    .p2align 6
1:  TORSK_ZEN_STEP %rax, %eax, %al, %rcx, %ecx, %cl, %r10, %r10d, %r10b, %r11, %r11d, %r11b, 5f
2:  TORSK_ZEN_STEP %rcx, %ecx, %cl, %rax, %eax, %al, %r11, %r11d, %r11b, %r10, %r10d, %r10b, 6f, 0
3:  movl %eax, %ebp
    shll $8, %ebp
    orl %ecx, %ebp
    movw %bp, (%rdx)
    addq $2, %rdx
    cmpq 8(%rsp), %rdx
    jb 1b

    # One step more when the count is odd.
4:  jne 9f
    TORSK_ZEN_STEP %rax, %eax, %al, %rcx, %ecx, %cl, %r10, %r10d, %r10b, %r11, %r11d, %r11b, 7f
10: movb %cl, (%rdx)
    movl %ecx, %eax

    # Back to the registers before a step: step and drift as the next step
    # found them, stir as a value.
9:  .cfi_remember_state
    subb $1, %r8b
    movzbl (%rdi,%r8), %ebp
    subb %bpl, %r9b
    subq %rdi, %rbx
    movq 0(%rsp), %rsi
    movl %r8d, 0(%rsi)
    movl %r9d, 4(%rsi)
    movl %ebx, 8(%rsi)
    movl %eax, 12(%rsi)
    addq $16, %rsp
    .cfi_adjust_cfa_offset -16
    popq %r15
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r15
    popq %r14
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r14
    popq %r13
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r13
    popq %r12
    .cfi_adjust_cfa_offset -8
    .cfi_restore %r12
    popq %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbp
    popq %rbx
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbx
8:  ret
    .cfi_restore_state

5:  TORSK_ZEN_SLOW %rax, %eax, %al, %rcx, %ecx, %cl, %r10, %r10d, %r10b, %r11, %r11d, %r11b, 2b
6:  TORSK_ZEN_SLOW %rcx, %ecx, %cl, %rax, %eax, %al, %r11, %r11d, %r11b, %r10, %r10d, %r10b, 3b
7:  TORSK_ZEN_SLOW %rax, %eax, %al, %rcx, %ecx, %cl, %r10, %r10d, %r10b, %r11, %r11d, %r11b, 10b
    .cfi_endproc
    .size torsk_keystream_loop_zen, .-torsk_keystream_loop_zen

    .purgem TORSK_ZEN_STEP
    .purgem TORSK_ZEN_SLOW
    .popsection
)");

#endif
