#include "platform/services.h"

#include <QtGlobal>

namespace platform {

void ServiceRegistry::clear()
{
    m_services.clear();
    m_order.clear();
}

void ServiceRegistry::missing(const char* name)
{
    qFatal("platform service \"%s\" was used before it was registered", name);
}

ServiceRegistry& services()
{
    static ServiceRegistry registry;
    return registry;
}

} // namespace platform
