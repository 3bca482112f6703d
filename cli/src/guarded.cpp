#include "guarded.hpp"

#include "common/vault_error.hpp"

namespace lumisafe::cli {

std::string describe(const std::exception_ptr& error) {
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

}  // namespace lumisafe::cli
