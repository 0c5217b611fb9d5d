// Receivers of the errors that a key-value text load reports.
#pragma once

// One load calls StartSpew once, Spew with each piece of error text, and
// EndSpew once, also when the load is left by an exception.
class IKeyValuesErrorSpew
{
public:
	virtual void StartSpew() = 0;                      // 0
	virtual void EndSpew() = 0;                        // 1
	virtual void Spew( const char *pszText ) = 0;      // 2

protected:
	~IKeyValuesErrorSpew() = default;
};

// Prints every piece of error text as a warning.
class CDefaultKeyValuesErrorSpew : public IKeyValuesErrorSpew
{
public:
	void StartSpew() override {}
	void EndSpew() override {}
	void Spew( const char *pszText ) override;
};
