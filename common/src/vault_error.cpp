/*
 * Finds a stored exception's type by rethrowing it here, so the pointer must not be null.
 */
#include "common/vault_error.hpp"

namespace lumisafe {

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const VaultError& e) {
    return e.message;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Непредвиденная ошибка";
  }
}

}  // namespace lumisafe
