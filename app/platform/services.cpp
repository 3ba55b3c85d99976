#include "platform/services.h"

#include <QtGlobal>

namespace platform {

void ServiceRegistry::clear()
{
    m_services.clear();
    m_order.clear();
}

void ServiceRegistry::missing(const char* where)
{
    qFatal("a platform service was used before it was registered (%s)", where);
}

ServiceRegistry& services()
{
    static ServiceRegistry registry;
    return registry;
}

} // namespace platform
