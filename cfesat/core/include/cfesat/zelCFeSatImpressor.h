// The component's print members hand the extract to an object of the layer
// above (cfesat/print), which installs its factory when it is loaded; the
// component never includes that layer.
#pragma once

#include <memory>
#include <string>

#include "cfesat/zelCFeSatExport.h"

namespace zel {

class ZEL_CFESAT_EXPORT IzelCFeSatImpressor {
 public:
  virtual ~IzelCFeSatImpressor() = default;
  virtual void SetXML(const std::string& aValue) = 0;
  virtual void SetParams(const std::string& aValue) = 0;
  // Each runs its report and raises the operation's own exception class.
  virtual void Imprimir() = 0;
  virtual void Visualizar() = 0;
  virtual void Editar() = 0;
  virtual void Exportar() = 0;
};

using TzelCFeSatFabricaImpressor = std::unique_ptr<IzelCFeSatImpressor> (*)();

// Installs the factory of the print side (null: none); gives the one before.
ZEL_CFESAT_EXPORT TzelCFeSatFabricaImpressor InstalarFabricaImpressor(TzelCFeSatFabricaImpressor aFabrica) noexcept;
// The print side the factory makes; without one, an exception.
std::unique_ptr<IzelCFeSatImpressor> NovoImpressor();

}  // namespace zel
