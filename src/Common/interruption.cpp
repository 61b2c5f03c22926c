/*
 * Keeps each thread's scopes as a chain through `outer_`, the innermost one answering, so scopes
 * must end in reverse order of creation.
 */
#include "Common/interruption.h"

namespace zelk {
namespace {

thread_local InterruptScope* t_scope = nullptr;

}  // namespace

InterruptScope::InterruptScope(InterruptCheck check, void* context) noexcept
    : check_(check), context_(context), outer_(t_scope) {
  t_scope = this;
}

InterruptScope::~InterruptScope() { t_scope = outer_; }

bool interrupt_requested() noexcept {
  InterruptScope* scope = t_scope;
  if (scope == nullptr) return false;
  // The yes is kept in the innermost scope only; an outer scope asks its own check.
  if (!scope->interrupted_ && scope->check_ != nullptr) scope->interrupted_ = scope->check_(scope->context_);
  return scope->interrupted_;
}

}  // namespace zelk
