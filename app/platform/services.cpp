/*
 * Holds the process-wide registry and its fatal exit for a missing service.
 */
#include "platform/services.h"

#include "base/diagnostics.h"

namespace platform {

void ServiceRegistry::clear()
{
    // Both go together: provide() adds to m_order only keys absent from m_services.
    m_services.clear();
    m_order.clear();
}

void ServiceRegistry::missing(const char* where)
{
    diag::fatal(QStringLiteral("a platform service was used before it was registered (%1)")
                    .arg(QLatin1StringView(where)));
}

ServiceRegistry& services()
{
    static ServiceRegistry registry;
    return registry;
}

} // namespace platform
