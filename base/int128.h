// The 128-bit integers of the compilers we build with (GCC and Clang), one
// spelling for the whole tree.
#ifndef ZK_BASE_INT128_H_
#define ZK_BASE_INT128_H_

namespace zk {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

}  // namespace zk

#endif  // ZK_BASE_INT128_H_
