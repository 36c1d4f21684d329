#pragma once
// The product's name and id as Qt strings (ProductInfo.h holds them): the title the desktop,
// the boxes and the tray show, and the id the desktop knows the program by.

#include <QString>

#include "ProductInfo.h"

namespace varnok {

inline const QString kApplicationTitle = QString::fromUtf8(kProductName);
inline const QString kApplicationIdText = QString::fromUtf8(kApplicationId);

}  // namespace varnok
