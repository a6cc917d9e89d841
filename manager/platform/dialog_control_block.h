// The control block of the dialog run time, handed to DSGRUN with every
// call beside the program's data block. Binary fields are big-endian (high
// byte first); the compiler checks every offset below.
#ifndef ZK_MANAGER_PLATFORM_DIALOG_CONTROL_BLOCK_H_
#define ZK_MANAGER_PLATFORM_DIALOG_CONTROL_BLOCK_H_

#include <cstddef>
#include <cstdint>

namespace zk {

inline constexpr std::uint8_t kControlBlockVersion = 2;
inline constexpr std::size_t kDialogControlBlockSize = 400;

struct DialogControlBlock {
  unsigned char data_block_version[4];   // 27
  unsigned char control_block_version[1];  // 2
  unsigned char reserved1[1];
  unsigned char error_code[2];           // 0 = no error
  unsigned char error_detail_1[2];
  unsigned char error_detail_2[2];
  unsigned char reserved2[84];
  char control_code[1];                  // 'N', set once before the first call
  unsigned char reserved3[47];
  char screenset_name[256];              // "ZELKGUI" then spaces
};

static_assert(sizeof(DialogControlBlock) == kDialogControlBlockSize);
static_assert(offsetof(DialogControlBlock, control_block_version) == 4);
static_assert(offsetof(DialogControlBlock, error_code) == 6);
static_assert(offsetof(DialogControlBlock, error_detail_1) == 8);
static_assert(offsetof(DialogControlBlock, error_detail_2) == 10);
static_assert(offsetof(DialogControlBlock, control_code) == 96);
static_assert(offsetof(DialogControlBlock, screenset_name) == 144);

}  // namespace zk

#endif  // ZK_MANAGER_PLATFORM_DIALOG_CONTROL_BLOCK_H_
