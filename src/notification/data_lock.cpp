/*
 * Names the mutex by object address, so live locks in one process differ.
 */
#include "notification/data_lock.h"

CDataLock::CDataLock() : m_mutex(this, OLESTR("PLCDATA")) {}
