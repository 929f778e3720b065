/* A C library without the process handle functions (glibc before 2.36) has
   no <sys/pidfd.h>: the program must not need one. */
#error "this C library has no <sys/pidfd.h>"
