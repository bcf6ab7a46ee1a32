// The ring's slot protocol under load: threads that fill blocks in the order
// they claim them and one thread that takes them in order (a write step),
// one thread that puts blocks in and threads that take them (a read-back),
// over many ring sizes and block counts and one to eight workers; and the
// ends: blocks that end early and a stop wake every wait that may end.
// Every block is seen exactly once, whole and in its place. Run under
// ThreadSanitizer by the tsan preset.
#include "destroy/block_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace torsk {
namespace {

// Fills a block with what block index must hold: its index, then a byte
// made of it.
void fillBlock(unsigned char* block, std::uint64_t index) {
    std::memset(block, static_cast<int>(index * 37 + 11) & 0xFF, kBlockSize);
    std::memcpy(block, &index, sizeof index);
}

bool holdsBlock(const unsigned char* block, std::uint64_t index) {
    std::uint64_t stored = 0;
    std::memcpy(&stored, block, sizeof stored);
    const auto fill = static_cast<unsigned char>(index * 37 + 11);
    return stored == index && block[sizeof stored] == fill && block[kBlockSize - 1] == fill;
}

struct Shape {
    std::size_t ring;
    std::uint64_t blocks;
};

std::vector<Shape> shapes() {
    std::vector<Shape> all;
    for (std::size_t ring : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
        for (std::uint64_t blocks : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{ring}, std::uint64_t{ring + 1},
                                     std::uint64_t{5 * ring + 3}, std::uint64_t{200}})
            all.push_back({ring, blocks});
    }
    return all;
}

// Runs body over every shape with one to eight workers, on a ring made that
// size and prepared for that many blocks, and wipes the ring after each.
void forEveryShape(const std::function<void(BlockRing&, const Shape&, unsigned)>& body) {
    const auto owned = std::make_unique<BlockRing>();  // a ring's storage is too large for a stack
    BlockRing& ring = *owned;
    for (const Shape& shape : shapes()) {
        for (unsigned workers = 1; workers <= 8; ++workers) {
            SCOPED_TRACE("ring " + std::to_string(shape.ring) + ", blocks " + std::to_string(shape.blocks) +
                         ", workers " + std::to_string(workers));
            ring.setBlocks(shape.ring);
            ring.prepare(shape.blocks);
            body(ring, shape, workers);
            ring.wipe();
        }
    }
}

// A write step: the workers claim block after block and fill each into its
// slot once it is free; the main thread takes them in order and frees each
// slot for the block a ring further on.
TEST(BlockRing, BlocksFilledByManyAreTakenInOrderEachOnce) {
    forEveryShape([](BlockRing& ring, const Shape& shape, unsigned workers) {
        std::atomic<std::uint64_t> next{0};
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                for (std::uint64_t index = next++; index < shape.blocks; index = next++) {
                    if (!ring.waitForSlot(index, BlockRing::freeFor(index), true)) return;
                    fillBlock(ring.slot(index), index);
                    ring.setSlot(index, BlockRing::holding(index));
                }
            });
        }
        std::uint64_t sound = 0;
        for (std::uint64_t index = 0; index < shape.blocks; ++index) {
            ASSERT_TRUE(ring.waitForRun(index, shape.blocks, BlockRing::holding, false));
            sound += holdsBlock(ring.slot(index), index);
            ring.setSlot(index, BlockRing::freeFor(index + ring.blocks()));
        }
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(sound, shape.blocks);
    });
}

// A read-back: the main thread puts block after block in once its slot is
// free and hands it over; the workers take the blocks of the chunks they
// claim in order, and free each slot for the block a ring further on.
TEST(BlockRing, BlocksHandedOverAreTakenByManyEachOnce) {
    forEveryShape([](BlockRing& ring, const Shape& shape, unsigned workers) {
        // Chunks of three blocks, claimed in order.
        constexpr std::uint64_t kChunk = 3;
        std::atomic<std::uint64_t> nextChunk{0};
        std::atomic<std::uint64_t> sound{0};
        std::vector<std::thread> threads;
        for (unsigned w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                for (std::uint64_t begin = kChunk * nextChunk++; begin < shape.blocks;
                     begin = kChunk * nextChunk++) {
                    const std::uint64_t end = std::min(begin + kChunk, shape.blocks);
                    for (std::uint64_t block = begin; block < end; ++block) {
                        if (!ring.waitForRun(block, end, BlockRing::holding, true)) return;
                        sound += holdsBlock(ring.slot(block), block);
                        ring.setSlot(block, BlockRing::freeFor(block + ring.blocks()));
                    }
                }
            });
        }
        for (std::uint64_t block = 0; block < shape.blocks; ++block) {
            ASSERT_TRUE(ring.waitForSlot(block, BlockRing::freeFor(block), false));
            fillBlock(ring.slot(block), block);
            ring.setSlot(block, BlockRing::holding(block));
        }
        // Every slot comes back free: each block was taken.
        for (std::uint64_t block = shape.blocks > ring.blocks() ? shape.blocks - ring.blocks() : 0;
             block < shape.blocks; ++block)
            ASSERT_TRUE(ring.waitForSlot(block, BlockRing::freeFor(block + ring.blocks()), false));
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(sound.load(), shape.blocks);
    });
}

// Blocks that end early (a read-back that got fewer), and a stop: every
// worker that waits for a block that will not come gives up, whenever the
// end comes, and the blocks before the end are still taken.
TEST(BlockRing, AnEarlyEndAndAStopWakeEveryWaitThatMayEnd) {
    const auto owned = std::make_unique<BlockRing>();
    BlockRing& ring = *owned;
    for (const bool stop : {false, true}) {
        for (std::uint64_t handed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{17}}) {
            for (unsigned workers = 1; workers <= 8; ++workers) {
                SCOPED_TRACE(std::string(stop ? "stop" : "end") + " after " + std::to_string(handed) + ", workers " +
                             std::to_string(workers));
                ring.setBlocks(8);
                constexpr std::uint64_t kBlocks = 40;
                ring.prepare(kBlocks);
                std::atomic<std::uint64_t> next{0};
                std::atomic<std::uint64_t> taken{0};
                std::vector<std::thread> threads;
                for (unsigned w = 0; w < workers; ++w) {
                    threads.emplace_back([&] {
                        for (std::uint64_t block = next++; block < kBlocks; block = next++) {
                            if (!ring.waitForSlot(block, BlockRing::holding(block), true)) return;
                            taken += holdsBlock(ring.slot(block), block);
                            ring.setSlot(block, BlockRing::freeFor(block + ring.blocks()));
                        }
                    });
                }
                for (std::uint64_t block = 0; block < handed; ++block) {
                    ASSERT_TRUE(ring.waitForSlot(block, BlockRing::freeFor(block), false));
                    fillBlock(ring.slot(block), block);
                    ring.setSlot(block, BlockRing::holding(block));
                }
                if (stop) {
                    // Wait until the handed blocks are taken (the last ring of
                    // them shows it), then stop.
                    for (std::uint64_t block = handed > ring.blocks() ? handed - ring.blocks() : 0; block < handed;
                         ++block)
                        ASSERT_TRUE(ring.waitForSlot(block, BlockRing::freeFor(block + ring.blocks()), false));
                    ring.stop();
                } else {
                    ring.endAt(handed);
                }
                ring.close();
                for (auto& thread : threads) thread.join();
                EXPECT_EQ(taken.load(), handed);
                ring.wipe();
            }
        }
    }
}

}  // namespace
}  // namespace torsk

namespace torsk {
namespace {

// Two rings at once (as two engines would hold them): each block lies in its
// own ring's storage, and a ring's wipe clears its own slots only.
TEST(BlockRing, EachRingHoldsItsBlocksInItsOwnStorage) {
    const auto first = std::make_unique<BlockRing>();
    const auto second = std::make_unique<BlockRing>();
    for (BlockRing* ring : {first.get(), second.get()}) {
        ring->setBlocks(4);
        ring->prepare(4);
    }
    for (std::uint64_t index = 0; index < 4; ++index) {
        fillBlock(first->slot(index), index);
        fillBlock(second->slot(index), index + 100);
    }
    for (std::uint64_t index = 0; index < 4; ++index) {
        EXPECT_TRUE(holdsBlock(first->slot(index), index)) << "slot " << index;
        EXPECT_TRUE(holdsBlock(second->slot(index), index + 100)) << "slot " << index;
    }
    first->wipe();
    const unsigned char zeros[kBlockSize] = {};
    for (std::uint64_t index = 0; index < 4; ++index) {
        EXPECT_EQ(std::memcmp(first->slot(index), zeros, kBlockSize), 0) << "slot " << index << " after the wipe";
        EXPECT_TRUE(holdsBlock(second->slot(index), index + 100)) << "the other ring's slot " << index;
    }
}

}  // namespace
}  // namespace torsk
