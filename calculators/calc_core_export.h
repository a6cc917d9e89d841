// The calculator plugins share one copy of the calculator run and of the
// body-size tables: a library beside them exports these entries and
// nothing else (calculators/CMakeLists.txt). In a static build the mark
// does nothing.
#ifndef ZK_CALCULATORS_CALC_CORE_EXPORT_H_
#define ZK_CALCULATORS_CALC_CORE_EXPORT_H_

#define ZK_CALC_CORE_EXPORT [[gnu::visibility("default")]]

#endif  // ZK_CALCULATORS_CALC_CORE_EXPORT_H_
