/*
 * Provides the list instantiations that the header's SENTROVA_LIST_EXTERN lines declare.
 */
#include "recognition/records/LPRTypes.h"

SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRServerAPIKeyData);
SENTROVA_LIST_INSTANCE(sentrova::recognition::TLPRServerSessionStatus);
