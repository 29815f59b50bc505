#include "notification/data_lock.h"

namespace sorvik::core {

CDataLock::CDataLock() : m_mutex(this, OLESTR("PLCDATA")) {}

}  // namespace sorvik::core
