// libunicorn, loaded when the first emulated processor is made rather than
// when vpc starts: mapping and relocating it cost every run a few
// milliseconds, and only vpc --x86 uses it. These stand in for the
// library's functions that the monitor calls and forward to them. The
// package names the library as a dependency itself (cmake/Install.cmake):
// dpkg-shlibdeps sees only what is linked.
#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstdarg>
#include <stdexcept>
#include <string>

namespace {

void* Library() {
  static void* const handle = [] {
    void* h = ::dlopen(ROMSMITH_UNICORN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = ::dlerror();
      throw std::runtime_error(std::string("the x86 emulator library cannot be loaded: ") +
                               (why ? why : ROMSMITH_UNICORN_LIBRARY));
    }
    return h;
  }();
  return handle;
}

// The library's own definition of `name`, of the type declared for it.
template <typename Function>
Function* Resolve(const char* name) {
  void* const symbol = ::dlsym(Library(), name);
  if (!symbol) throw std::runtime_error(std::string("the x86 emulator library lacks ") + name);
  return reinterpret_cast<Function*>(symbol);
}

#define ROMSMITH_UNICORN(name) static auto* const real = Resolve<decltype(name)>(#name)

}  // namespace

extern "C" {

uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
  ROMSMITH_UNICORN(uc_open);
  return real(arch, mode, uc);
}

uc_err uc_close(uc_engine* uc) {
  ROMSMITH_UNICORN(uc_close);
  return real(uc);
}

const char* uc_strerror(uc_err code) {
  ROMSMITH_UNICORN(uc_strerror);
  return real(code);
}

uc_err uc_reg_write(uc_engine* uc, int regid, const void* value) {
  ROMSMITH_UNICORN(uc_reg_write);
  return real(uc, regid, value);
}

uc_err uc_reg_read(uc_engine* uc, int regid, void* value) {
  ROMSMITH_UNICORN(uc_reg_read);
  return real(uc, regid, value);
}

uc_err uc_emu_start(uc_engine* uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count) {
  ROMSMITH_UNICORN(uc_emu_start);
  return real(uc, begin, until, timeout, count);
}

uc_err uc_emu_stop(uc_engine* uc) {
  ROMSMITH_UNICORN(uc_emu_stop);
  return real(uc);
}

uc_err uc_mem_map_ptr(uc_engine* uc, uint64_t address, size_t size, uint32_t perms, void* ptr) {
  ROMSMITH_UNICORN(uc_mem_map_ptr);
  return real(uc, address, size, perms, ptr);
}

uc_err uc_mem_read(uc_engine* uc, uint64_t address, void* bytes, size_t size) {
  ROMSMITH_UNICORN(uc_mem_read);
  return real(uc, address, bytes, size);
}

uc_err uc_mem_write(uc_engine* uc, uint64_t address, const void* bytes, size_t size) {
  ROMSMITH_UNICORN(uc_mem_write);
  return real(uc, address, bytes, size);
}

uc_err uc_mmio_map(uc_engine* uc, uint64_t address, size_t size, uc_cb_mmio_read_t read_cb,
                   void* user_data_read, uc_cb_mmio_write_t write_cb, void* user_data_write) {
  ROMSMITH_UNICORN(uc_mmio_map);
  return real(uc, address, size, read_cb, user_data_read, write_cb, user_data_write);
}

// An instruction hook names its instruction, an opcode hook its opcode and
// flags, in the arguments after `end`.
uc_err uc_hook_add(uc_engine* uc, uc_hook* hh, int type, void* callback, void* user_data,
                   uint64_t begin, uint64_t end, ...) {
  ROMSMITH_UNICORN(uc_hook_add);
  va_list more;
  va_start(more, end);
  uc_err e;
  if (type == UC_HOOK_INSN) {
    const int instruction = va_arg(more, int);
    e = real(uc, hh, type, callback, user_data, begin, end, instruction);
  } else if (type == UC_HOOK_TCG_OPCODE) {
    const int opcode = va_arg(more, int);
    const int flags = va_arg(more, int);
    e = real(uc, hh, type, callback, user_data, begin, end, opcode, flags);
  } else {
    e = real(uc, hh, type, callback, user_data, begin, end);
  }
  va_end(more);
  return e;
}

// A control carries its count of arguments in bits 26-29; each is a pointer
// or an integer, which the x86-64 calling convention passes alike, one
// register or stack word apiece.
uc_err uc_ctl(uc_engine* uc, uc_control_type control, ...) {
  ROMSMITH_UNICORN(uc_ctl);
  const int count = (static_cast<int>(control) >> 26) & 0xF;
  uint64_t word[4] = {};
  va_list more;
  // The library's own signature ends in the enum; it is passed as an int.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(more, control);
#ifdef __clang__
#pragma clang diagnostic pop
#endif
  for (int i = 0; i < count && i < 4; ++i) word[i] = va_arg(more, uint64_t);
  va_end(more);
  return real(uc, control, word[0], word[1], word[2], word[3]);
}

}  // extern "C"
