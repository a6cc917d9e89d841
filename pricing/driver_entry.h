// The exported driver entries over one process-wide Driver. Two builds of
// them exist: libZKDRV100.so loads the calculators by name
// (driver_entry_loaded.cc), the static zk_driver_builtin calls the
// calculators built into the program (driver_entry_builtin.cc). The entries
// themselves are declared in include/zkpps.h.
#ifndef ZK_PRICING_DRIVER_ENTRY_H_
#define ZK_PRICING_DRIVER_ENTRY_H_

// Marks a symbol as part of the shared library's interface; everything
// else in the driver is built with hidden visibility.
#define ZK_EXPORT __attribute__((visibility("default")))

#endif  // ZK_PRICING_DRIVER_ENTRY_H_
