#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/file.h"
#include "platform/mapping.h"

namespace platform {
namespace {

// The guarded copy running on this thread, if any. Set only around the copy.
thread_local sigjmp_buf* volatile t_active_guard = nullptr;

// What SIGBUS did before our handler came; faults outside a guarded copy go
// there, so a sanitizer's or the default action still applies to them.
struct sigaction g_previous_action;
std::once_flag g_install_once;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  sigjmp_buf* guard = t_active_guard;
  if (guard != nullptr) {
    t_active_guard = nullptr;
    siglongjmp(*guard, 1);
  }
  if ((g_previous_action.sa_flags & SA_SIGINFO) != 0) {
    g_previous_action.sa_sigaction(signal_number, info, context);
    return;
  }
  if (g_previous_action.sa_handler != SIG_DFL && g_previous_action.sa_handler != SIG_IGN) {
    g_previous_action.sa_handler(signal_number);
    return;
  }
  bool sent = info == nullptr || info->si_code <= 0;  // kill(), sigqueue(), tgkill()
  if (sent && g_previous_action.sa_handler == SIG_IGN) return;
  // The default action: a real fault repeats when the handler returns, a
  // sent signal is raised again; either way the process ends by SIGBUS.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGBUS, &default_action, nullptr);
  if (sent) raise(SIGBUS);
}

void InstallBusErrorHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  // SA_NODEFER: leaving the handler by siglongjmp must not keep SIGBUS
  // blocked, since the jump buffer does not save the signal mask.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous_action);
}

}  // namespace

Mapping::~Mapping() { Release(); }

Mapping::Mapping(Mapping&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

Mapping Mapping::MapWholeFile(const File& file) {
  Mapping mapping;
  if (!file.IsOpen()) return mapping;
  std::optional<uint64_t> size = file.Size();
  if (!size || *size == 0 || *size > SIZE_MAX) return mapping;
  void* view = ::mmap(nullptr, static_cast<size_t>(*size), PROT_READ, MAP_SHARED, file.NativeHandle(), 0);
  if (view == MAP_FAILED) return mapping;
  mapping.data_ = static_cast<const uint8_t*>(view);
  mapping.size_ = *size;
  return mapping;
}

void Mapping::Release() {
  if (data_ != nullptr) {
    ::munmap(const_cast<uint8_t*>(data_), static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
  }
}

bool GuardedCopy(void* destination, const void* source, size_t length) {
  if (length == 0) return true;
  std::call_once(g_install_once, InstallBusErrorHandler);
  sigjmp_buf guard;
  if (sigsetjmp(guard, 0) != 0) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return false;  // the handler cleared t_active_guard
  }
  t_active_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(destination, source, length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_active_guard = nullptr;
  return true;
}

}  // namespace platform
