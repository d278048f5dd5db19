// Preloaded into unprompt: close(1) fails with EIO, as a deferred write
// error of a network file system would make it; every other call of
// close goes through.
#include <cerrno>

#include <dlfcn.h>

extern "C" int close(int fd)
{
	if (fd == 1) {
		errno = EIO;
		return -1;
	}
	static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
	return real(fd);
}
