#pragma once
// The registry of named platform services. The host registers the real ones at
// start-up; a test registers its own before it builds a screen.

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace platform {

class ServiceRegistry
{
public:
    // Registers (or replaces) the service under T::serviceName.
    template <class T> void provide(std::shared_ptr<T> service)
    {
        const QString name = QString::fromLatin1(T::serviceName);
        if (!m_services.contains(name)) m_order.append(name);
        m_services[name] = std::move(service);
    }

    template <class T> T* find() const
    {
        const auto it = m_services.find(QString::fromLatin1(T::serviceName));
        return it == m_services.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // The service, which must have been registered: a missing one is a programming error.
    template <class T> T& get() const
    {
        T* service = find<T>();
        if (!service) missing(T::serviceName);
        return *service;
    }

    QStringList names() const { return m_order; }
    void clear();

private:
    [[noreturn]] static void missing(const char* name);

    std::map<QString, std::shared_ptr<void>> m_services;
    QStringList m_order;
};

ServiceRegistry& services();

} // namespace platform
