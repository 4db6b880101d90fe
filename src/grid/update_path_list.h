// update_path_list.h -- every implementation of update_plan, one row each:
// the one list of them, which the dispatch, the tests, the benchmark and the
// build (CMakeLists.txt, which reads these rows as text: one row a line, in
// this form) all read. Slowest first: update_plan takes the last one that the
// processor runs. No include guard: each reader defines UPDATE_PATH to take
// what it needs of a row, includes this file, and undefines it.
//
//   ID         its constant in update_paths.h, UPDATE_PATH_ID
//   NAME       its name; its file, update_NAME.cpp, defines update_plan_NAME
//              (internal/path_entries.h), and says itself which instructions
//              it is compiled with
//   NEEDS      what it needs of the processor, as the kernel names the
//              features (/proc/cpuinfo's flags on x86, the hwcaps on Arm): the
//              path is available where the processor has them all, which
//              update_paths.cpp alone asks; the dispatch test expects that
//              exactly where the kernel reports them all
//
// clang-format off
//          ID           NAME        NEEDS
UPDATE_PATH(SCALAR,      scalar,     "")
UPDATE_PATH(NEON,        neon,       "asimd")
UPDATE_PATH(AVX2,        avx2,       "avx2")
UPDATE_PATH(AVX512_BW,   avx512bw,   "avx512f avx512bw")
UPDATE_PATH(AVX512_VBMI, avx512vbmi, "avx512f avx512bw avx512vbmi")
// clang-format on
