// The keystream loop of the block forms, scheduled by hand for x86-64.
//
// A step's critical path is the dependency chain out -> twice[out] ->
// entry[stir] -> twice[x] -> out: three dependent table reads, each followed
// by one 8-bit addition (a byte register add wraps modulo 256 by itself and
// leaves the upper bits of the index, which are 0, as they are). The working
// copy keeps plain values 0..255 in its 32-bit words, so every read scales its
// index in the address and needs no other arithmetic. Every other read, and
// every store, is off the dependency chain: the rotated slots' entries and
// holders are read as soon as out, drift and step are known. Only the four
// entry stores, whose addresses are registers, stand before the dependency
// chain's middle read; the stores at addresses read from the holders come
// after it, so that the read never waits for them (measured: 24.7 -> 22.9
// cycles a byte on an Ice Lake core).
//
// Two entries are carried from step to step in registers instead of being
// read back: the entry at the next step's step slot (always the value the
// rotation put there, displaced in the fast step) and the entry at 0.
//
// A read whose address is known long before out (it depends only on step,
// or on nothing) would otherwise run ahead of the store to entry[out], the
// stores through the holders and the holders' stores, whose addresses come
// late; whenever it meets one of them (the slot or value at step can be any
// of those addresses), the core finds it read too soon and throws away all
// the work after it. Such reads take their base from rbp, a copy of the
// tables' address made to wait for out (out shifted right by 8 is 0), so
// that they run only once out is known. Measured on the Ice Lake core (TSC
// ticks a byte, block fill): 17.7 for the loop before both changes, 17.2
// with the carried entries, 15.6 with the reads that wait as well.
//
// The twice entries that point at a rotated slot are found through the
// holders as they stood before the rotation: an entry outside the slots keeps
// its holder; one inside them gets a wrong twice value there, which the
// stores of the slots' own twice entries, coming after, set right.
//
// A step whose rotated slots (out, drift, 0, step) coincide, or whose
// displaced value is one of them, goes out of line to a step that plays the
// rotation move by move in memory and then rebuilds the entries it touched;
// it assumes nothing about coincidences.
//
// Measured on the Ice Lake core and dropped (TSC ticks a byte, block fill
// from a keyed state; the loop of the time, before the carried entries and
// the waiting reads, gave 18.1 to 18.6 measured the same way):
// - Taking the slot coincidences into the fast step (the entries, holders
//   and output terms chosen by conditional moves, as slowStep in
//   morvane_block.cpp chooses them), so that only a displaced value that is
//   a slot goes out of line: 1.5% of steps instead of 3.8%, but 22.4. Each
//   conditional move or other ALU operation added to the step cost about
//   0.3, while as many no-ops cost nothing.
// - A mirrored entry table (entry[256 + i] == entry[i]) so that the dependency
//   chain's middle read takes stir plus twice[out] in its address and the stir
//   addition leaves the dependency chain: 20.7, for the four mirror stores
//   (tried again with the carried entries, the keystream chunk kept off the
//   tables' low address bits: 18.9 against 17.2).
// - Leaving out the keystream store (not exact; only to see): no gain.
//
// Registers: rdi tables, rdx next keystream byte, rcx end, r8 step, r9 drift,
// r10 stir, rax out; rbx twice[out], r11 the dependency chain's middle, r12
// displaced (between steps: the entry at step), r13 atDrift, r14 atZero
// (between steps: the entry at 0), r15 atStep, rbp the tables' address waiting
// for out, then the first term, rsi scratch. Table byte offsets: twice 0,
// entry 1024, holder 2048.

#include "cipher/keystream_loop.h"

#if TORSK_CIPHER_X86_64

asm(R"(
    .pushsection .text
    .p2align 6
    .globl torsk_keystream_loop_x86_64
    .hidden torsk_keystream_loop_x86_64
    .type torsk_keystream_loop_x86_64, @function
torsk_keystream_loop_x86_64:
    .cfi_startproc
    endbr64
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
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    addq %rdx, %rcx
    movl 0(%rsi), %r8d
    movl 4(%rsi), %r9d
    movl 8(%rsi), %r10d
    movl 12(%rsi), %eax
    cmpq %rcx, %rdx
    jae 9f
    # The two entries that the steps carry.
    movl 1024(%rdi,%r8,4), %r12d
    movl 1024(%rdi), %r14d

    .p2align 5
1:  # drift takes the entry at step, step moves on; then the slots' entries.
    addb %r12b, %r9b
    addb $1, %r8b
    movl (%rdi,%rax,4), %ebx
    movl 1024(%rdi,%rax,4), %r12d
    # rbp: the tables' address, known only once out is.
    movl %eax, %ebp
    shrl $8, %ebp
    addq %rdi, %rbp
    movl 1024(%rdi,%r9,4), %r13d
    movl 1024(%rbp,%r8,4), %r15d
    # The four slots differ, and the displaced value is none of them.
    testl %r8d, %r8d
    jz 5f
    testl %r9d, %r9d
    jz 5f
    testl %eax, %eax
    jz 5f
    cmpl %r9d, %r8d
    je 5f
    cmpl %r9d, %eax
    je 5f
    cmpl %r8d, %eax
    je 5f
    testl %r12d, %r12d
    jz 5f
    cmpl %eax, %r12d
    je 5f
    cmpl %r9d, %r12d
    je 5f
    cmpl %r8d, %r12d
    je 5f

    # stir takes the entry at the displaced value, which the rotation leaves.
    addb %bl, %r10b
    # Entries: drift -> out, 0 -> drift, step -> 0, displaced -> step.
    movl %r13d, 1024(%rdi,%rax,4)
    movl %r14d, 1024(%rdi,%r9,4)
    movl %r15d, 1024(%rdi)
    movl %r12d, 1024(%rdi,%r8,4)
    # The dependency chain's middle read, after the entries are stored.
    movl 1024(%rdi,%r10,4), %r11d
    # Twice entries of the slots' holders, with the holders before the move.
    movl 2048(%rdi,%rax,4), %esi
    movl %r13d, (%rdi,%rsi,4)
    movl 2048(%rbp,%r9,4), %esi
    movl %r14d, (%rdi,%rsi,4)
    movl 2048(%rbp), %esi
    movl %r15d, (%rdi,%rsi,4)
    movl 2048(%rbp,%r8,4), %esi
    movl %r12d, (%rdi,%rsi,4)
    # Holders: drift -> out, 0 -> drift, step -> 0, displaced -> step.
    movl %eax, 2048(%rdi,%r13,4)
    movl %r9d, 2048(%rdi,%r14,4)
    movl $0, 2048(%rdi,%r15,4)
    movl %r8d, 2048(%rdi,%r12,4)
    # Twice entries of the slots themselves.
    movl 1024(%rbp,%r13,4), %esi
    movl %esi, (%rdi,%rax,4)
    movl 1024(%rbp,%r14,4), %esi
    movl %esi, (%rdi,%r9,4)
    movl 1024(%rbp,%r15,4), %esi
    movl %esi, (%rdi)
    movl %ebx, (%rdi,%r8,4)
    # The output: entry[atZero + displaced] ^ twice[atDrift + atStep + entry[stir]].
    movl %r14d, %ebp
    addb %r12b, %bpl
    movl 1024(%rdi,%rbp,4), %ebp
    movl %r13d, %esi
    addb %r15b, %sil
    addb %sil, %r11b
    movl (%rdi,%r11,4), %eax
    xorl %ebp, %eax
    # The entry at 0 for the next step; the one at step is displaced.
    movl %r15d, %r14d
    # Two 8-byte no-ops that the fast step falls through: they move the
    # loop's tail, where the out-of-line step comes back, 16 bytes further
    # on. Measured on the Ice Lake core with 0, 2, 4 and 6 of them: 2 was
    # the best by a little (15.5 TSC ticks a byte against 15.6 to 15.7 for
    # the fill; 0 lost 0.6 in the complement count). A change anywhere in
    # the loop should measure the layout again.
    .byte 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00
    .byte 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00
2:  movb %al, (%rdx)
    addq $1, %rdx
    cmpq %rcx, %rdx
    jb 1b

9:  .cfi_remember_state
    popq %rsi
    .cfi_adjust_cfa_offset -8
    movl %r8d, 0(%rsi)
    movl %r9d, 4(%rsi)
    movl %r10d, 8(%rsi)
    movl %eax, 12(%rsi)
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
    ret
    .cfi_restore_state

    # The exact step for any coincidence, out of line. The rotation as four
    # moves in memory: t = entry[out]; entry[out] = entry[drift];
    # entry[drift] = entry[0]; entry[0] = entry[step]; entry[step] = t. Every
    # later read either comes before the stores it could meet or meets only
    # stores whose addresses are known early, so the core never has to
    # undo a read that ran ahead of a store to the same word.
5:  movl 1024(%rdi,%rax,4), %ebx
    movl 1024(%rdi,%r9,4), %esi
    movl %esi, 1024(%rdi,%rax,4)
    movl 1024(%rdi), %esi
    movl %esi, 1024(%rdi,%r9,4)
    movl 1024(%rdi,%r8,4), %esi
    movl %esi, 1024(%rdi)
    movl %ebx, 1024(%rdi,%r8,4)
    addb 1024(%rdi,%rbx,4), %r10b
    # The slots' new entries.
    movl 1024(%rdi,%rax,4), %r12d
    movl 1024(%rdi,%r9,4), %r13d
    movl 1024(%rdi), %r14d
    movl 1024(%rdi,%r8,4), %r15d
    # Twice entries of the slots' holders as they were before, as in the
    # fast step; a holder that is a slot is set right below.
    movl 2048(%rdi,%rax,4), %esi
    movl %r12d, (%rdi,%rsi,4)
    movl 2048(%rdi,%r9,4), %esi
    movl %r13d, (%rdi,%rsi,4)
    movl 2048(%rdi), %esi
    movl %r14d, (%rdi,%rsi,4)
    movl 2048(%rdi,%r8,4), %esi
    movl %r15d, (%rdi,%rsi,4)
    # Each slot holds its new entry; when slots coincide, the last store of
    # a value is the one that stands, and it agrees with the others.
    movl %eax, 2048(%rdi,%r12,4)
    movl %r9d, 2048(%rdi,%r13,4)
    movl $0, 2048(%rdi,%r14,4)
    movl %r8d, 2048(%rdi,%r15,4)
    # Twice entries of the slots themselves.
    movl 1024(%rdi,%r12,4), %esi
    movl %esi, (%rdi,%rax,4)
    movl 1024(%rdi,%r13,4), %esi
    movl %esi, (%rdi,%r9,4)
    movl 1024(%rdi,%r14,4), %esi
    movl %esi, (%rdi)
    movl 1024(%rdi,%r15,4), %esi
    movl %esi, (%rdi,%r8,4)
    # The output, as in the fast step but from the new entries.
    movl %r13d, %ebp
    addb %r15b, %bpl
    movl 1024(%rdi,%rbp,4), %ebp
    movl 1024(%rdi,%r10,4), %r11d
    movl %r12d, %esi
    addb %r14b, %sil
    addb %sil, %r11b
    movl (%rdi,%r11,4), %eax
    xorl %ebp, %eax
    # The entry at step that the next step carries (the one at 0 is r14).
    movl %r15d, %r12d
    jmp 2b
    .cfi_endproc
    .size torsk_keystream_loop_x86_64, .-torsk_keystream_loop_x86_64
    .popsection
)");

#endif
