// Which vector instructions the processor runs. The imaging core's hot loops
// have plain code for every machine and vector code for x86; the vector code
// is compiled where TESSALINE_X86_VECTORS is defined and run only where the
// check below says the processor has the instructions, so that one build
// runs everywhere.
#ifndef TESSALINE_IMAGING_CPU_FEATURES_H_
#define TESSALINE_IMAGING_CPU_FEATURES_H_

#if (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define TESSALINE_X86_VECTORS 1
#endif

namespace tessaline::imaging {

// Asked of the processor once; false wherever TESSALINE_X86_VECTORS is not
// defined.
bool CpuHasSsse3();
bool CpuHasAvx2();

// Which code the hot loops run: the vector code where the processor has it,
// or the plain code that every machine runs. The two give the same bytes;
// tests and benchmarks compare them.
enum class CodePath { kFastest, kPlain };

// Whether `path` runs the AVX2 code on this processor.
inline bool RunsAvx2(CodePath path) {
  return path == CodePath::kFastest && CpuHasAvx2();
}

}  // namespace tessaline::imaging

#endif  // TESSALINE_IMAGING_CPU_FEATURES_H_
