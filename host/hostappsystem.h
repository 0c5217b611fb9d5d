// The application-system life cycle of the host's own interfaces: they are ready
// as soon as they exist, so every step of it succeeds and does nothing; the host
// sits at plin level 1.
#pragma once

#include "plin1/appsystem.h"

template <class I>
class CHostAppSystem : public CBaseAppSystem<I>
{
public:
	int GetPlinLevel() override { return 1; }

protected:
	~CHostAppSystem() = default;
};
