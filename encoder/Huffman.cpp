// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "encoder/Huffman.h"

#include "encoder/Symbols.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace TovanEncoder {
namespace {

constexpr unsigned MAX_SYMBOLS = 512;

// Minimum-redundancy code lengths in place (Moffat and Katajainen): Weights
// holds the weights in increasing order and receives the code length of
// each, in the same order.
void MinimumRedundancyLengths(uint64_t* Weights, int Count) {
  if (Count == 1) {
    Weights[0] = 1;
    return;
  }
  // Pass 1, left to right: combine, storing parent indexes of internal nodes.
  Weights[0] += Weights[1];
  int Root = 0;
  int Leaf = 2;
  for (int Next = 1; Next < Count - 1; Next++) {
    if (Leaf >= Count || Weights[Root] < Weights[Leaf]) {
      Weights[Next] = Weights[Root];
      Weights[Root++] = static_cast<uint64_t>(Next);
    } else {
      Weights[Next] = Weights[Leaf++];
    }
    if (Leaf >= Count || (Root < Next && Weights[Root] < Weights[Leaf])) {
      Weights[Next] += Weights[Root];
      Weights[Root++] = static_cast<uint64_t>(Next);
    } else {
      Weights[Next] += Weights[Leaf++];
    }
  }
  // Pass 2, right to left: depths of the internal nodes.
  Weights[Count - 2] = 0;
  for (int Next = Count - 3; Next >= 0; Next--) {
    Weights[Next] = Weights[Weights[Next]] + 1;
  }
  // Pass 3, right to left: depths of the leaves.
  int Available = 1;
  int Used = 0;
  uint64_t Depth = 0;
  Root = Count - 2;
  int Next = Count - 1;
  while (Available > 0) {
    while (Root >= 0 && Weights[Root] == Depth) {
      Used++;
      Root--;
    }
    while (Available > Used) {
      Weights[Next--] = Depth;
      Available--;
    }
    Available = 2 * Used;
    Depth++;
    Used = 0;
  }
}

// Optimal lengths of at most MaxLength bits (package-merge) for Count sorted
// weights; Lengths receives them in the same order.
void PackageMergeLengths(const uint64_t* Weights, int Count, unsigned MaxLength, uint8_t* Lengths) {
  struct Node {
    uint64_t Weight;
    int32_t Left;   // -1 for a leaf
    int32_t Right;  // leaf index for a leaf, else the second child
  };
  // Kept from call to call: block planning builds many small codes.
  thread_local std::vector<Node> Nodes;
  thread_local std::vector<int32_t> Previous;
  thread_local std::vector<int32_t> Current;
  thread_local std::vector<int32_t> Stack;
  Nodes.clear();
  Nodes.reserve(static_cast<size_t>(Count) * (MaxLength + 1) * 2);
  for (int Index = 0; Index < Count; Index++) {
    Nodes.push_back({Weights[Index], -1, Index});
  }
  Previous.resize(static_cast<size_t>(Count));
  for (int Index = 0; Index < Count; Index++) {
    Previous[static_cast<size_t>(Index)] = Index;
  }
  for (unsigned Level = 1; Level < MaxLength; Level++) {
    Current.clear();
    size_t LeafIndex = 0;
    size_t PairIndex = 0;
    const size_t Pairs = Previous.size() / 2;
    while (LeafIndex < static_cast<size_t>(Count) || PairIndex < Pairs) {
      const bool TakeLeaf =
          PairIndex >= Pairs ||
          (LeafIndex < static_cast<size_t>(Count) &&
           Nodes[LeafIndex].Weight <=
               Nodes[static_cast<size_t>(Previous[2 * PairIndex])].Weight +
                   Nodes[static_cast<size_t>(Previous[2 * PairIndex + 1])].Weight);
      if (TakeLeaf) {
        Current.push_back(static_cast<int32_t>(LeafIndex++));
      } else {
        const int32_t Left = Previous[2 * PairIndex];
        const int32_t Right = Previous[2 * PairIndex + 1];
        Nodes.push_back(
            {Nodes[static_cast<size_t>(Left)].Weight + Nodes[static_cast<size_t>(Right)].Weight,
             Left, Right});
        Current.push_back(static_cast<int32_t>(Nodes.size() - 1));
        PairIndex++;
      }
      // Only the first 2 * Count - 2 items can ever be chosen.
      if (Current.size() >= static_cast<size_t>(2 * Count - 2)) {
        break;
      }
    }
    Previous.swap(Current);
  }
  std::fill(Lengths, Lengths + Count, 0);
  Stack.clear();
  for (size_t Index = 0; Index < static_cast<size_t>(2 * Count - 2); Index++) {
    Stack.push_back(Previous[Index]);
    while (!Stack.empty()) {
      const Node& Item = Nodes[static_cast<size_t>(Stack.back())];
      Stack.pop_back();
      if (Item.Left < 0) {
        Lengths[Item.Right]++;
      } else {
        Stack.push_back(Item.Left);
        Stack.push_back(Item.Right);
      }
    }
  }
}

}  // namespace

void BuildCodeLengths(const uint32_t* Frequencies, unsigned Count, unsigned MaxLength,
                      uint8_t* Lengths) {
  if (Count > MAX_SYMBOLS) {
    throw std::invalid_argument("too many symbols for a code");
  }
  // Symbols in use by increasing frequency, then symbol: the frequency in
  // the high bits of a sort key, the symbol in the low 16.
  uint64_t Keys[MAX_SYMBOLS];
  int Used = 0;
  for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
    Lengths[Symbol] = 0;
    if (Frequencies[Symbol] != 0) {
      Keys[Used++] = (uint64_t{Frequencies[Symbol]} << 16) | Symbol;
    }
  }
  if (Used < 2) {
    return;
  }
  if ((uint64_t{1} << MaxLength) < static_cast<uint64_t>(Used)) {
    throw std::invalid_argument("code length limit too small for the symbols in use");
  }
  std::sort(Keys, Keys + Used);
  uint16_t Order[MAX_SYMBOLS];
  for (int Index = 0; Index < Used; Index++) {
    Order[Index] = static_cast<uint16_t>(Keys[Index] & 0xFFFF);
  }
  uint64_t Weights[MAX_SYMBOLS];
  for (int Index = 0; Index < Used; Index++) {
    Weights[Index] = Frequencies[Order[Index]];
  }
  MinimumRedundancyLengths(Weights, Used);
  // The lengths come out in decreasing order, so the first is the longest.
  if (Weights[0] > MaxLength) {
    uint64_t Sorted[MAX_SYMBOLS];
    uint8_t Limited[MAX_SYMBOLS];
    for (int Index = 0; Index < Used; Index++) {
      Sorted[Index] = Frequencies[Order[Index]];
    }
    PackageMergeLengths(Sorted, Used, MaxLength, Limited);
    for (int Index = 0; Index < Used; Index++) {
      Weights[Index] = Limited[Index];
    }
  }
  for (int Index = 0; Index < Used; Index++) {
    Lengths[Order[Index]] = static_cast<uint8_t>(Weights[Index]);
  }
}

void AssignCanonicalCodes(const uint8_t* Lengths, unsigned Count, uint16_t* Codes) {
  unsigned LengthCount[MAX_CODE_LENGTH + 1] = {};
  for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
    LengthCount[Lengths[Symbol]]++;
  }
  uint32_t Next[MAX_CODE_LENGTH + 2] = {};
  uint32_t Code = 0;
  LengthCount[0] = 0;
  for (unsigned Length = 1; Length <= MAX_CODE_LENGTH; Length++) {
    Code = (Code + LengthCount[Length - 1]) << 1;
    Next[Length] = Code;
  }
  for (unsigned Symbol = 0; Symbol < Count; Symbol++) {
    const unsigned Length = Lengths[Symbol];
    Codes[Symbol] = Length == 0 ? 0 : static_cast<uint16_t>(Next[Length]++);
  }
}

}  // namespace TovanEncoder
