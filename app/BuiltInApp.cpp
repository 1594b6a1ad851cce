#include "BuiltInApp.h"

#include "BuiltInAppValues.h"
#include "ServiceConfig.h"

CBuiltInApp fnBuiltInApp()
{
    return {kBuiltInClientId, kBuiltInClientSecret, kBuiltInRedirectUri};
}

bool fnBuildCarriesApp()
{
    return fnBuiltInApp().fnIsSet();
}
