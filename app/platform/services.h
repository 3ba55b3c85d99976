#pragma once
// The registry of platform services, one per interface type. The host registers the real
// ones at start-up; a test registers its own before it builds a screen.

#include <map>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <QtGlobal>

namespace platform {

class ServiceRegistry
{
public:
    // Registers (or replaces) the service of interface T.
    template <class T> void provide(std::shared_ptr<T> service)
    {
        const std::type_index key(typeid(T));
        if (!m_services.contains(key)) m_order.push_back(key);
        m_services[key] = std::move(service);
    }

    template <class T> T* find() const
    {
        const auto it = m_services.find(std::type_index(typeid(T)));
        return it == m_services.end() ? nullptr : static_cast<T*>(it->second.get());
    }

    // The service, which must have been registered: a missing one is a programming error.
    // The message names T through the function's signature, readable on every compiler.
    template <class T> T& get() const
    {
        T* service = find<T>();
        if (!service) missing(Q_FUNC_INFO);
        return *service;
    }

    // The interfaces registered so far, in the order of their first registration.
    const std::vector<std::type_index>& order() const { return m_order; }
    void clear();

private:
    [[noreturn]] static void missing(const char* where);

    std::map<std::type_index, std::shared_ptr<void>> m_services;
    std::vector<std::type_index> m_order;
};

ServiceRegistry& services();

} // namespace platform
