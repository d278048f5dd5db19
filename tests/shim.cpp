// Preloaded into unprompt, a fault of its I/O, chosen by SHIM_FAULT:
//   close   close(1) fails with EIO, as a deferred write error of a
//           network file system would make it;
//   write0  the first write(1) writes nothing and says so, returning 0;
//   eintr   read(0) and write(1) are interrupted, as by a signal whose
//           handler was set without SA_RESTART: of every three calls on
//           each, the first two fail with EINTR, having moved nothing,
//           and the third moves only part of what it was asked for, as a
//           signal that comes mid-transfer leaves it; close(1) closes and
//           then says EINTR, as Linux does when a signal comes.
// Every other call goes through.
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

// Whether this call is one of the two in three that are interrupted.
bool interrupted(unsigned &calls)
{
	return ++calls % 3 != 0;
}

// What is left of a transfer that a signal cuts short.
size_t part(size_t n)
{
	return n > 1 ? n / 2 : n;
}

}  // namespace

extern "C" int close(int fd)
{
	static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
	if (fd == 1 && fault("close")) {
		errno = EIO;
		return -1;
	}
	if (fd == 1 && fault("eintr")) {
		if (real(fd) == 0)
			errno = EINTR;
		return -1;
	}
	return real(fd);
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
	static auto real = reinterpret_cast<ssize_t (*)(int, const void *, size_t)>(dlsym(RTLD_NEXT, "write"));
	static bool once;
	static unsigned calls;
	if (fd == 1 && n > 0 && !once && fault("write0")) {
		once = true;
		return 0;
	}
	if (fd == 1 && n > 0 && fault("eintr")) {
		if (interrupted(calls)) {
			errno = EINTR;
			return -1;
		}
		return real(fd, buf, part(n));
	}
	return real(fd, buf, n);
}

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
	static auto real = reinterpret_cast<ssize_t (*)(int, void *, size_t)>(dlsym(RTLD_NEXT, "read"));
	static unsigned calls;
	if (fd == 0 && n > 0 && fault("eintr")) {
		if (interrupted(calls)) {
			errno = EINTR;
			return -1;
		}
		return real(fd, buf, part(n));
	}
	return real(fd, buf, n);
}
