// Preloaded into unprompt, a fault of its output: with SHIM_FAULT=close,
// close(1) fails with EIO, as a deferred write error of a network file
// system would make it; with SHIM_FAULT=write0, the first write(1) writes
// nothing and says so, returning 0.  Every other call goes through.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <unistd.h>

namespace {

bool fault(const char *which)
{
	const char *f = std::getenv("SHIM_FAULT");
	return f && std::strcmp(f, which) == 0;
}

}  // namespace

extern "C" int close(int fd)
{
	if (fd == 1 && fault("close")) {
		errno = EIO;
		return -1;
	}
	static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
	return real(fd);
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
	static bool once;
	if (fd == 1 && n > 0 && !once && fault("write0")) {
		once = true;
		return 0;
	}
	static auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
	return real(fd, buf, n);
}
