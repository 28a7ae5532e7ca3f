#pragma once
// A file-size limit for a test: every write past a size fails in this process for the scope's life.

#include "platform/framework/program_start.h"

#include <sys/resource.h>

namespace kv::test {

// Writes stop at the limit with EFBIG. The signal the kernel sends with that is ignored as every
// program of ours ignores it at its start, through the same call, so the process lives to report
// the failure as the programs do.
class file_size_limit {
  public:
    explicit file_size_limit(rlim_t bytes) {
        platform::ignore_file_size_signal();
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() { setrlimit(RLIMIT_FSIZE, &old_); }
    file_size_limit(const file_size_limit&) = delete;
    file_size_limit& operator=(const file_size_limit&) = delete;

  private:
    rlimit old_{};
};

} // namespace kv::test
