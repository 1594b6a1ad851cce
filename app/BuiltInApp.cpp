/*
 * Hands out the build's app values and tells whether the build carries an app.
 */
#include "app/BuiltInApp.h"

#include "BuiltInAppValues.h"
#include "api/ServiceConfig.h"

CBuiltInApp fnBuiltInApp()
{
    return {kBuiltInClientId, kBuiltInClientSecret, kBuiltInRedirectUri};
}

bool fnBuildCarriesApp()
{
    return fnBuiltInApp().fnIsSet();
}
